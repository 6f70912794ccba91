// The pods of the benchmarks: a sparse pod file made in a folder, configured
// in a local slot, opened and formatted, in groups of 8192 blocks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "diskserver/store/diskio.h"
#include "diskserver/store/podentry.h"
#include "diskserver/store/podheader.h"
#include "diskserver/store/volume.h"

// A pod of `blocks` blocks in `dir` (made when missing), with
// `descriptorBlocks` descriptor blocks a group, in local slot `slot` as
// volume `volume` named `name`. The cache must be up. True on success.
inline bool MakeBenchPod(const std::string& dir, int32_t slot, int16_t volume,
                         const char16_t* name, uint32_t blocks, uint16_t descriptorBlocks) {
    std::filesystem::create_directories(dir);
    PodHeader ph;
    ph.id.magic = kPodMagic;
    ph.id.blocks = blocks;
    ph.id.blocksPerTrack = 5;
    ph.id.regSize = 13;
    ph.id.sectorSize = descriptorBlocks;
    ph.id.volumeNumber = volume;
    ph.id.version = 65;
    VolumeHeaderSeal(ph.id);
    uint8_t raw[kPodHeaderBytes];
    PodHeaderEncode(ph, raw);
    const std::string file = DiskDataFileName(dir.c_str(), 0);
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(raw), sizeof raw);
    std::filesystem::resize_file(file, uint64_t{blocks} * kBlockBytes);
    PodEntry& e = podTable[slot];
    e.index = static_cast<int16_t>(slot);
    e.kind.store(kSlotDisk);
    e.volume.driveLetter = static_cast<uint8_t>('C' + slot);
    std::snprintf(e.volume.path, sizeof e.volume.path, "%s", dir.c_str());
    return DiskOpenPod(slot) == 0 && FsFormatVolume(e.volume, name, volume, 0) == 0;
}
