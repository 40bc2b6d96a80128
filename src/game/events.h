#pragma once
// The four paid lobby events.

#include <string>

void Smile();
void NursesStation();
void Jump();
void Fit();
std::string NurseName(const std::string& name);
