#pragma once
// Puts the playback controller into the program: the main window's maker and
// the connection manager's playback hooks. Called once at program start.
void registerPlayback();
