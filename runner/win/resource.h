// Resource ids of the quelma program (shared by quelma.rc and the code that loads them).
#ifndef QUELMA_RUNNER_WIN_RESOURCE_H
#define QUELMA_RUNNER_WIN_RESOURCE_H

// The program's icon group: the window class's icon, and the file's icon in Explorer.
#define IDI_APP_ICON 101

#endif
