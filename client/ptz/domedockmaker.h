#pragma once
// Registers the dome control dock as the main window's dock part.
void registerDomeDock();
