// Poloha, the desktop program.
#include "ui/Program.h"

int main(int argc, char** argv) { return poloha::ui::RunProgram(argc, argv); }
