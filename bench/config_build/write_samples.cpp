// Writes the benchmark's subscription texts (1,000 to 50,000 nodes in 50
// groups) into a folder as sub<N>.yaml, for references outside this build.
//   bench_config_samples FOLDER
#include <fstream>
#include <iostream>
#include <string>

#include "config_samples/sample_subscription.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: bench_config_samples FOLDER\n";
    return 2;
  }
  for (int nodes : {1000, 5000, 20000, 50000}) {
    const std::string path = std::string(argv[1]) + "/sub" + std::to_string(nodes) + ".yaml";
    std::ofstream out(path, std::ios::binary);
    out << quorvex::sample::subscriptionYaml(nodes, 50);
    if (!out) {
      std::cerr << "cannot write " << path << "\n";
      return 1;
    }
  }
  return 0;
}
