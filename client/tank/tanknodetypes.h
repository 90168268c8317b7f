#pragma once
// Registers the tank recorder node with the node factories.
// Call once at start (main and tests) before nodes are created or loaded.
void registerTankNodeTypes();
