/*
 * Runs a SOCKS5 proxy on the loopback address: one thread accepts connections, and each client
 * gets a detached thread that does the handshake, dials the target and copies bytes both ways.
 * start() listens before it launches the accept thread, so the port it returns can already be
 * connected to. stop() clears the shared running_ flag and waits for the accept thread, but not
 * for client threads, which use nothing of the object.
 */
#include "socks_node.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace devservice {
namespace {

// recv may deliver fewer bytes than asked for, so this loops until n have arrived. It answers
// false if the peer closes or an error comes first; n of 0 succeeds without reading.
bool readAll(int fd, unsigned char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::recv(fd, buf + got, n - got, 0);
    if (r <= 0) return false;
    got += size_t(r);
  }
  return true;
}

// Tries the resolved addresses in order and returns the first connected socket, which the caller
// must close, or -1.
int dial(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = res; a; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (fd < 0) continue;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
    ::close(fd);
    // Without this reset, a failure on the last address would return a descriptor already closed.
    fd = -1;
  }
  ::freeaddrinfo(res);
  return fd;
}

// Ends when either side closes or fails, or after 120 seconds with no traffic in either direction.
// Both descriptors stay open for serve to close.
void relay(int a, int b) {
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  char buf[16384];
  while (::poll(fds, 2, 120000) > 0) {
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t r = ::recv(fds[i].fd, buf, sizeof buf, 0);
      if (r <= 0) return;
      const int to = fds[1 - i].fd;
      ssize_t sent = 0;
      // send may take only part of the buffer, so the rest is offered again before more is read.
      while (sent < r) {
        ssize_t w = ::send(to, buf + sent, size_t(r - sent), MSG_NOSIGNAL);
        if (w <= 0) return;
        sent += w;
      }
    }
  }
}

// Owns the client descriptor. The do/while(false) lets each break reach the closing calls at the
// bottom.
void serve(int client) {
  unsigned char head[2];
  unsigned char methods[255];
  unsigned char req[4];
  int upstream = -1;
  do {
    if (!readAll(client, head, 2) || head[0] != 5 || !readAll(client, methods, head[1])) break;
    const unsigned char noAuth[2] = {5, 0};
    ::send(client, noAuth, 2, MSG_NOSIGNAL);
    if (!readAll(client, req, 4) || req[0] != 5 || req[1] != 1) break;
    std::string host;
    if (req[3] == 1) {
      unsigned char ip[4];
      if (!readAll(client, ip, 4)) break;
      char text[INET_ADDRSTRLEN];
      ::inet_ntop(AF_INET, ip, text, sizeof text);
      host = text;
    } else if (req[3] == 3) {
      unsigned char len = 0;
      char name[256];
      // The length is one byte, at most 255, so it fits the buffer; assign uses that length and
      // needs no terminator.
      if (!readAll(client, &len, 1) || !readAll(client, reinterpret_cast<unsigned char*>(name), len))
        break;
      host.assign(name, len);
    } else if (req[3] == 4) {
      unsigned char ip[16];
      if (!readAll(client, ip, 16)) break;
      char text[INET6_ADDRSTRLEN];
      ::inet_ntop(AF_INET6, ip, text, sizeof text);
      host = text;
    } else {
      break;
    }
    unsigned char portBytes[2];
    if (!readAll(client, portBytes, 2)) break;
    // The port arrives high byte first: bytes 1 and 187 give 256 + 187 = 443.
    upstream = dial(host, (portBytes[0] << 8) | portBytes[1]);
    unsigned char reply[10] = {5, static_cast<unsigned char>(upstream >= 0 ? 0 : 5), 0, 1, 0, 0, 0, 0, 0, 0};
    ::send(client, reply, sizeof reply, MSG_NOSIGNAL);
    if (upstream >= 0) relay(client, upstream);
  } while (false);
  if (upstream >= 0) ::close(upstream);
  ::close(client);
}

}  // namespace

SocksNode::~SocksNode() { stop(); }

int SocksNode::start(int port) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 64) != 0) {
    ::close(listenFd_);
    listenFd_ = -1;
    return 0;
  }
  // With port 0 the system picks the port, so the real number is read back from the socket.
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Set before the thread starts, since acceptLoop returns at once when it finds the flag false.
  running_ = true;
  thread_ = std::thread([this] { acceptLoop(); });
  return port_;
}

void SocksNode::acceptLoop() {
  while (running_) {
    pollfd p{listenFd_, POLLIN, 0};
    // The 200 ms limit lets the loop notice a cleared running_ even when nobody connects.
    if (::poll(&p, 1, 200) <= 0) continue;
    int client = ::accept(listenFd_, nullptr, nullptr);
    if (client < 0) continue;
    std::thread([client] { serve(client); }).detach();
  }
}

void SocksNode::stop() {
  if (!running_) return;
  running_ = false;
  // Joined before the close, so acceptLoop cannot poll a descriptor that is closed or already
  // reused.
  if (thread_.joinable()) thread_.join();
  ::close(listenFd_);
  listenFd_ = -1;
}

}  // namespace devservice
