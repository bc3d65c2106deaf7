/*
 * Gives each test its own temporary folder and removes it afterwards. Through the environment, it
 * points the registration store and the XDG settings and data folders into that folder. Embed
 * builds a shown container widget, creates the control through its class factory, attaches a host
 * client site for the given page and activates the control in place inside the container. It hands
 * back an Embedded that owns the control reference, the site and the widget. Embedded's Reset,
 * also run from its destructor, closes and releases the control first, then releases the site and
 * drops the container.
 */
#pragma once
// A private registration store and settings folder per test, and a control embedded in a
// container widget as the host embeds it.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QWidget>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "browsercontrol/host/host_site.h"
#include "browsercontrol/vantor_ctrl.h"

class VantorFixture : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in this writable array with a unique name and creates
    // that folder.
    char name[] = "/tmp/vantor-test-XXXXXX";
    folder_ = ::mkdtemp(name);
    ::setenv("SUITE_COM_REGISTRY", Registry().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (folder_ / "data").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("SUITE_COM_REGISTRY");
    std::filesystem::remove_all(folder_);
  }
  const std::filesystem::path& Folder() const { return folder_; }
  std::filesystem::path Registry() const { return folder_ / "registry"; }

  struct Embedded {
    vantor::CVantorCtrl* control = nullptr;  // one reference held
    vantor_host::ClientSite* site = nullptr;
    std::unique_ptr<QWidget> container;
    Embedded() = default;
    // Moving nulls the source's pointers, so only the new Embedded releases the control and the
    // site when it is destroyed.
    Embedded(Embedded&& other) noexcept
        : control(std::exchange(other.control, nullptr)),
          site(std::exchange(other.site, nullptr)),
          container(std::move(other.container)) {}
    Embedded& operator=(Embedded&&) = delete;
    ~Embedded() { Reset(); }
    void Reset() {
      if (control != nullptr) {
        control->Close(platform::com::OLECLOSE_NOSAVE);
        static_cast<platform::com::IOleObject*>(control)->Release();
        control = nullptr;
      }
      if (site != nullptr) site->Release();
      site = nullptr;
      container.reset();
    }
  };

  // Null control when the control refused to be shown.
  static Embedded Embed(const std::string& page, bool browser = true) {
    using namespace platform::com;
    Embedded e;
    e.container = std::make_unique<QWidget>();
    e.container->resize(1010, 640);
    e.container->show();
    IOleObject* object = nullptr;
    // When creation fails, e holds only the container, so the caller sees a null control.
    if (FAILED(vantor::CVantorCtrl::Create(IID_IOleObject, reinterpret_cast<void**>(&object)))) return e;
    e.site = new vantor_host::ClientSite(Utf8ToUtf16(page), browser);
    object->SetClientSite(e.site);
    const RECT position{0, 0, 1010, 640};
    if (FAILED(object->DoVerb(OLEIVERB_INPLACEACTIVATE, e.site, reinterpret_cast<NATIVEWINDOW>(e.container.get()),
                              &position))) {
      object->Release();
      return e;
    }
    e.control = static_cast<vantor::CVantorCtrl*>(object);
    return e;
  }

 private:
  std::filesystem::path folder_;
};
