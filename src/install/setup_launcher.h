#pragma once

#include "held_file.h"

#include <QString>

// Starts the setup program the way the desktop's shell opens a file: on Windows through the
// shell's "open" without parameters, so that a program asking for administrator rights brings up
// the elevation prompt; elsewhere an executable file is started on its own (in this program's
// working directory, without arguments) and any other file is handed to the desktop's default
// handler for it. A start that fails raises Failure(FailureKind::OSError) naming the reason
// (on Windows the system's error number and text); whether the program then runs well is not
// followed. On Windows a start refused while the file is held is tried again, with wait between.
void OpenSetupProgram(const QString &path, const HeldFileWait &wait);
// Whether that file is started as a program of its own: one marked executable here, an .exe on
// Windows.
bool StartsDirectly(const QString &path);
