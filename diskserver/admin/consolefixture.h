// Test fixture of the console file commands: the fixture volume named
// "System" with its root linked into its top container (the root container
// of the console paths), a second disk "Other" linked beside it, both
// online, and the current directory "|System".
#pragma once

#include <cstdint>
#include <string>

#include "diskserver/store/fsopsfixture.h"
#include "platform/vove/wire/fileid.h"

class ConsoleVolumesTest : public TwoVolumeTest {
  protected:
    const char* VolumeName() const override { return "System"; }
    void SetUp() override;
    void TearDown() override;

    // "0x" and the id in hexadecimal, as an operator types it.
    static std::string Hex(FileId id);

    FileId top = 0;  // descriptor 0 of the System volume
};
