#include "application.h"
#include "form2.h"
#include "program_folder_claim.h"
#include "shell.h"

int main(int argc, char *argv[])
{
    // The program reads no command line: Qt sees the program's own name only.
    int qtArgc = argc > 0 ? 1 : 0;
    InstallerApplication application(qtArgc, argv);
    ProgramFolderClaim claim(ProgramFolder());
    if (!claim.Claimed()) {
        claim.CallRunningCopy();
        return 0;
    }
    return RunMainWindow<TForm2>();
}
