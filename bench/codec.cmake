# Decode throughput of the sample codec next to libFLAC on the same PCM (libFLAC is used here only).
find_package(PkgConfig REQUIRED)
pkg_check_modules(QRV_FLAC REQUIRED IMPORTED_TARGET flac)
qrv_bench(bench_codec LIBS qrv_codec qrv_omac_common qrv_sampler PkgConfig::QRV_FLAC)
