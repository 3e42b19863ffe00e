// The replaying test backend as a program, for the client-library test and
// for trying the gateway by hand:  serve_replay_backend DATA_DIR [PORT]
// Prints "port N" once listening; runs until SIGTERM or SIGINT.
#include <signal.h>

#include <cstdlib>
#include <iostream>

#include "replay_backend.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: serve_replay_backend DATA_DIR [PORT]\n";
    return 2;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);
  tessil::serve::testing::ReplayBackend backend(argv[1]);
  const int port = backend.start(argc > 2 ? std::atoi(argv[2]) : 0);
  if (port <= 0) {
    std::cerr << "serve_replay_backend: cannot listen\n";
    return 1;
  }
  std::cout << "port " << port << std::endl;
  int sig = 0;
  sigwait(&stop, &sig);
  backend.stop();
  return 0;
}
