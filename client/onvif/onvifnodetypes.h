#pragma once
// Registers the ONVIF camera node (node type 7) with the node factories.
// Call once at start (main and tests) before nodes are created or loaded.
// Also puts the WS-Discovery locator in its place among the site locators.
void registerOnvifNodeTypes();
