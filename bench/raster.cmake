# Raster spans, blitters and PNG decoding; zlib compresses the decode inputs here only.
find_package(ZLIB REQUIRED)
qrv_bench(bench_raster LIBS qrv_raster ZLIB::ZLIB)
