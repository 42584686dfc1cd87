#include <string>
#include <vector>

#include "run.h"

int main(int argc, char** argv) {
  return halvorn::run(std::vector<std::string>(argv, argv + argc));
}
