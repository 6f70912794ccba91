// The popup menu built from the launcher's state, and the adapters the
// settings take their address from.
#include "launcher/tray.h"

#include <gtest/gtest.h>

#include "launcher/helpers.h"
#include "launcher/launcherstate.h"
#include "platform/host/adapters.h"

namespace {

// Writes a menu as one line, so that a row's expectation reads at a glance: ids in menu order, "-"
// for a separator, then "g" for grayed and "x" for checked. A grayed item 40002 followed by a
// separator gives "40002g,-".
std::string Shape(const std::vector<HostMenuItem>& items) {
    std::string shape;
    for (const HostMenuItem& i : items) {
        if (!shape.empty()) shape += ",";
        shape += i.separator ? std::string("-") : std::to_string(i.id);
        if (i.grayed) shape += "g";
        if (i.checked) shape += "x";
    }
    return shape;
}

TEST(PopupMenu, ItsItemsFollowTheOptionsTheServicesAndTheScreenSize) {
    LauncherState& s = Launcher();
    // Item 40002 is usable only with the services started and no update run. Option 1 brings in
    // 40006 and 40004, where the custom screen size checks the first, the windowed one the second,
    // and the full one neither.
    const struct {
        uint32_t options;
        int32_t started;
        int32_t updateRun;
        uint32_t screen;
        const char* shape;
    } cases[] = {
        {0, 0, 0, kScreenCustom, "40002g,-,40003,-,40008,40001"},
        {0, 1, 0, kScreenCustom, "40002,-,40003,-,40008,40001"},
        {1, 1, 1, kScreenWindowed, "40002g,-,40006,40004x,-,40003,-,40008,40001"},
        {1, 1, 0, kScreenCustom, "40002,-,40006x,40004,-,40003,-,40008,40001"},
        {1, 1, 0, kScreenFull, "40002,-,40006,40004,-,40003,-,40008,40001"},
    };
    for (const auto& c : cases) {
        s.options.store(c.options);
        s.servicesStarted.store(c.started);
        s.updateRun.store(c.updateRun);
        s.screenSize.store(c.screen);
        EXPECT_EQ(Shape(BuildPopupMenu()), c.shape) << c.options << c.started << c.updateRun;
    }
    // The state is still that of the last row, whose menu holds all six items; with option 0 two
    // letters would be absent.
    std::string keys;
    for (const HostMenuItem& i : BuildPopupMenu()) {
        if (!i.separator) keys += HostMenuMnemonic(i.text);
    }
    EXPECT_EQ(keys, "tcwaos");
}

TEST(Adapters, OneAfterTheLastIsNotValid) {
    std::vector<HostIPv4Interface> list;
    ASSERT_EQ(HostListIPv4Interfaces(&list), 0);
    ASSERT_FALSE(list.empty());
    std::string address, mask;
    ASSERT_EQ(GetAdapterAddress(0, &address, &mask), 0);
    EXPECT_EQ(address, list[0].address);
    EXPECT_EQ(mask, list[0].mask);
    // Indexes count from 0, so the list's size is the first one past its end.
    EXPECT_EQ(GetAdapterAddress(static_cast<uint32_t>(list.size()), &address, nullptr),
              kErrorInvalidParameter);
}

}  // namespace
