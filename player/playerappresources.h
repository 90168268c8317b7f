#pragma once
// Registers the main window's compiled-in images and the built-in style sheet (with the transport
// bar's and the tiles' images); safe to call more than once.
void initPlayerAppResources();
