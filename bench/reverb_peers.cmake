# Our reverbs beside Debian's VST 2.4 reverbs (dpf-plugins-vst) in one process: ns per 64-frame block.
# A measuring tool only; the commands and figures are in bench/peer/README.md.
if(TARGET qrv_effects)
  qrv_bench(bench_reverb_peers LIBS qrv_effects qrv_plughost)
endif()
