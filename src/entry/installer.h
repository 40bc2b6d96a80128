#pragma once
// The installer: adds the module to the host's module list or removes it.

#include <string>

extern std::string TargetDir;

[[noreturn]] void InstallerMenu();
void AskHostDirectory();
void InstallModule();
void UninstallModule();

void ResetInstaller();
