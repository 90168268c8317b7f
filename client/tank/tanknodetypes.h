#pragma once
// Registers the tank recorder node with the node factories and its connection with the family factory.
// Call once at start (main and tests) before nodes are created or loaded.
void registerTankNodeTypes();
