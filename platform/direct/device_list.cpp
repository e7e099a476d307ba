// SPDX-License-Identifier: Apache-2.0
// The printer device nodes a direct-mode run can name.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

#include "platform/direct/direct.h"

namespace kesta::direct {

// KESTA_DEVICE_ROOT stands for /dev, so that tests can list nodes of their own.
std::vector<PrinterInfo> ListDevices() {
    namespace fs = std::filesystem;
    const char* root = std::getenv("KESTA_DEVICE_ROOT");
    fs::path dev = root != nullptr && *root != 0 ? root : "/dev";
    std::vector<std::string> found;
    const std::pair<const char*, const char*> kinds[] = {
        {"usb", "lp"}, {"", "lp"}, {"", "ttyUSB"}, {"", "ttyACM"}};
    for (auto [folder, prefix] : kinds) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dev / folder, ec)) {
            std::string file = entry.path().filename().string();
            std::size_t n = std::strlen(prefix);
            if (file.size() > n && file.compare(0, n, prefix) == 0 &&
                file.find_first_not_of("0123456789", n) == std::string::npos &&
                !entry.is_directory(ec))
                found.push_back(entry.path().string());
        }
    }
    std::sort(found.begin(), found.end());
    std::vector<PrinterInfo> devices;
    for (std::string& path : found) {
        PrinterInfo& device = devices.emplace_back();
        // Opening the node could wait on the printer; whether it may be
        // written is what can be told at once.
        device.state =
            ::access(path.c_str(), W_OK) == 0 ? PrinterState::Idle : PrinterState::Unreachable;
        device.name = std::move(path);
        device.kind = PrinterKind::Device;
    }
    return devices;
}

}  // namespace kesta::direct
