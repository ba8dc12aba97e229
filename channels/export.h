#pragma once

// Marks the functions a plug-in library exports by their plain names.
#if defined(_WIN32)
#define QUELMA_PLUGIN_EXPORT __declspec(dllexport)
#else
#define QUELMA_PLUGIN_EXPORT __attribute__((visibility("default")))
#endif
