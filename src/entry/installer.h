#pragma once
// The installer: adds the module to the host's module list or removes it.

#include <string>

extern std::string TargetDir;
// The directory the installer was started from when the host directory was
// chosen: where zot2.exe and its texts live, ModuleDir of every later visit.
extern std::string InstallerModuleDir;

[[noreturn]] void InstallerMenu();
void AskHostDirectory();
void InstallModule();
void UninstallModule();

// The two lines this module takes in igm.dat.
std::string ModuleLabelLine();
std::string ModuleCommandLine();

void ResetInstaller();
