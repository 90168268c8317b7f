#pragma once
// Registers the player's compiled-in images and style sheet (they live in a static library).
void initPlayerResources();
