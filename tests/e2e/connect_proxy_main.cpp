// kelvo-test-connect-proxy: the company proxy of the end-to-end proxy cases.
// It tunnels CONNECT requests on 127.0.0.1 and resolves the names it is
// given itself, as a proxy reaches servers the board cannot; it runs until
// it is killed.
//
// kelvo-test-connect-proxy --port N [--host NAME=ADDRESS]... [--log FILE]
//     [--ready-file FILE]
// --log: each request line ("CONNECT host:port HTTP/1.1") as it arrives.
#include <unistd.h>

#include <exception>
#include <fstream>
#include <iostream>
#include <string>

#include "support/connect_proxy.h"

int main(int argc, char** argv) {
  kelvo::testing::ConnectProxyOptions options;
  std::string ready;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--port") {
      options.Port = std::stoi(value);
    } else if (flag == "--host" && value.find('=') != std::string::npos) {
      options.Hosts[value.substr(0, value.find('='))] = value.substr(value.find('=') + 1);
    } else if (flag == "--log") {
      options.Log = value;
    } else if (flag == "--ready-file") {
      ready = value;
    } else {
      std::cerr << "usage: kelvo-test-connect-proxy --port N [--host NAME=ADDRESS]... [--log FILE] "
                   "[--ready-file FILE]\n";
      return 64;
    }
  }
  try {
    kelvo::testing::ConnectProxy proxy(options);
    if (!ready.empty()) std::ofstream(ready) << proxy.Port() << '\n';
    while (true) ::pause();
  } catch (const std::exception& e) {
    std::cerr << "kelvo-test-connect-proxy: " << e.what() << "\n";
    return 1;
  }
}
