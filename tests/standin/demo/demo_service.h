// A realistic, stateful stand-in of the album-production service for the demo and its tests:
// one studio account, a page of orders, rights with a tariff, an upload that keeps what it
// receives, copy lists and a selection layout built from the uploaded photos, and the upload
// of finished layouts, which changes the order's status.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "standin/demo/demo_orders.h"
#include "standin/standin.h"

namespace kev::standin::demo {

inline constexpr const char* DEMO_LOGIN = "studio";
inline constexpr const char* DEMO_PASSWORD = "demo-2026";
inline constexpr std::uint64_t DEMO_ORDER_ID = 4101;
// An order's status once its finished layouts are on the service.
inline constexpr const char* LAYOUT_UPLOADED = "Макет загружен";

// Real photographs from Debian's wallpaper packages, in name order.
std::vector<std::filesystem::path> demo_photographs();

class DemoService {
  public:
    // state_dir keeps the uploaded photos and the service's state (sessions, uploads); a
    // service started on the same folder again goes on where the last one stopped.
    DemoService(ServiceStandin& services, std::filesystem::path state_dir);
    ~DemoService();

    // Creates a ready order folder for DEMO_ORDER_ID below `parent`, with real photographs
    // in capturedphotos/Demo/jpg and RAW files of the same photographs (each with its JPEG
    // preview) in capturedphotos/Demo/cr3; returns the folder.
    std::filesystem::path make_demo_order(const std::filesystem::path& parent) const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace kev::standin::demo
