#pragma once
// Makes the clip writer the one that stream workers create for exports and live captures.
void registerClipExporter();
