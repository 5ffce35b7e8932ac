// The dorva-reg program: see dorva-reg_command.h.
#include <iostream>

#include "tools/dorva-reg_command.h"

int main(int argc, char** argv) {
  return dorva_reg::RunDorvaReg(std::vector<std::string>(argv + 1, argv + argc), std::cout,
                                std::cerr);
}
