#pragma once
// Lets the playback date dialog open the thumbnail search.
void registerEzSearch();
