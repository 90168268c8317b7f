#pragma once
// Registers the duke and eric recorder nodes with the node factories.
// Call once at start (main and tests) before nodes are created or loaded.
void registerConnectionNodeTypes();
