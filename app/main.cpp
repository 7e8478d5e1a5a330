#include <iostream>
#include <string>
#include <vector>

#include "app/startup.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return corvetail::app::run(args, std::cout, std::cerr);
}
