# CPU dispatch and the line kernels with their tables.  The AVX2 files are
# listed apart: they alone are compiled for AVX2 (cmake/CMakeLists.txt), and
# nothing in them runs unless the processor said it has it.
set(PDFI_SIMD_SOURCES
    dispatch.cpp
    fast_lines.cpp
    fast_lines_sse2.cpp
    fast_tables.cpp
    line_kernels.cpp
    line_kernels_sse2.cpp)
set(PDFI_SIMD_AVX2_SOURCES
    fast_lines_avx2.cpp
    line_kernels_avx2.cpp)
list(TRANSFORM PDFI_SIMD_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
list(TRANSFORM PDFI_SIMD_AVX2_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
