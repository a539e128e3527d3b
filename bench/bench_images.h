// The images every benchmark runs on: one per line path of the module,
// 2048 x 2048 pixels of deterministic pseudo-random samples.
#ifndef PDFI_BENCH_BENCH_IMAGES_H
#define PDFI_BENCH_BENCH_IMAGES_H

#include <cstdint>
#include <string>
#include <vector>

#include "pdfi.h"

constexpr uint32_t kBenchWidth = 2048;
constexpr uint32_t kBenchHeight = 2048;

struct BenchImage {
    std::string name;        // the path, as the table names it
    ImageDictInfo info;      // the record the host hands over
    uint32_t sampleLineBytes;
    uint32_t outputLineBytes; // what the limit's stand-in fills per line
    std::vector<uint8_t> samples;
    std::vector<uint8_t> palette; // Indexed only: the host-owned lookup
    ColorSpaceInfo base;          // Indexed only: the base record
};

// Every path, in the order the table lists them.  The records of Indexed
// images point into their own palette and base: keep the vector alive and
// do not copy its elements.
const std::vector<BenchImage> &bench_images();
const BenchImage &bench_image(const std::string &name);

// The calibrations of the CIE-based images, for the Little CMS anchors.
CalibrationInfo bench_lab_calibration();

#endif
