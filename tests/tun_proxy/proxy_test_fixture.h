#pragma once
// A temporary home with fake desktop tools first on PATH and the context's
// system proxy service using them.
#include <gtest/gtest.h>

#include "fake_desktop_tools.h"
#include "support/temp_home.h"
#include "tun_proxy/system_proxy_service.h"
#include "support/proxy_ports.h"

namespace quorvex::test {

class SystemProxyTest : public TempHomeTest {
 protected:
  SystemProxyTest() : tools_(home_.root() + "/fake") {
    service().replaceWriter(std::make_unique<LinuxSystemProxyWriter>(std::chrono::seconds(2)));
  }
  SystemProxyService& service() {
    SystemProxyService& s = home_.context().service<SystemProxyService>();
    answerStandalone(s.ports());
    return s;
  }
  SystemProxyPorts& ports() { return service().ports(); }

  // The desktop proxy as the fake gsettings holds it: "mode host:port".
  QString gnomeState() const {
    const QString s = "org.gnome.system.proxy";
    return tools_.gnome(s, "mode").value_or("none") + " " +
           tools_.gnome(s + ".http", "host").value_or("") + ":" +
           tools_.gnome(s + ".http", "port").value_or("0");
  }
  void setForeignProxy(const QString& host, int port) {
    const QString s = "org.gnome.system.proxy";
    tools_.setGnome(s, "mode", "manual");
    tools_.setGnome(s + ".http", "host", host);
    tools_.setGnome(s + ".http", "port", QString::number(port));
  }

  FakeDesktopTools tools_;
};

}  // namespace quorvex::test
