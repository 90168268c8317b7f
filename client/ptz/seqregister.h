#pragma once
// Makes the main window's sequence manager from this library.
void registerSequences();
