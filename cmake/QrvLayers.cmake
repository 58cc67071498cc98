# Reads cmake/layers.txt (the layer order of the product's folders); shared by the build and by
# scripts/check-layers (cmake -P), so the order is written down once.

# Header and source files of our own code.
set(QRV_SOURCE_EXTENSIONS h hpp inl cpp cc c)
# Folders outside the product: they may include anything, and no product file includes them.
set(QRV_OUTSIDE_PRODUCT tests tools bench fuzz)

# Sets QRV_LAYER_PATHS, and QRV_LAYER_OF_<path> / QRV_LAYER_HOLDER_OF_<path> for each path, in the caller.
function(qrv_read_layers file)
  file(STRINGS ${file} _lines)
  set(_paths "")
  foreach(line IN LISTS _lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    string(REGEX REPLACE "[ \t]+" ";" _fields "${line}")
    list(LENGTH _fields _count)
    list(GET _fields 0 _layer)
    if(_count LESS 2 OR _count GREATER 3 OR NOT _layer MATCHES "^[0-9]+$")
      message(FATAL_ERROR "${file}: bad line '${line}' (want: <layer> <path> [library])")
    endif()
    list(GET _fields 1 _path)
    list(APPEND _paths ${_path})
    set(QRV_LAYER_OF_${_path} ${_layer} PARENT_SCOPE)
    if(_count EQUAL 3)
      list(GET _fields 2 _holder)
      set(QRV_LAYER_HOLDER_OF_${_path} ${_holder} PARENT_SCOPE)
    endif()
  endforeach()
  set(QRV_LAYER_PATHS ${_paths} PARENT_SCOPE)
endfunction()

# The longest listed path holding the root-relative path rel, or "" when none does.
function(qrv_layer_entry rel out)
  set(_best "")
  set(_bestLength 0)
  foreach(path IN LISTS QRV_LAYER_PATHS)
    string(LENGTH "${path}" _length)
    string(FIND "${rel}" "${path}/" _position)
    if((rel STREQUAL path OR _position EQUAL 0) AND _length GREATER _bestLength)
      set(_best ${path})
      set(_bestLength ${_length})
    endif()
  endforeach()
  set(${out} "${_best}" PARENT_SCOPE)
endfunction()

# Whether the root-relative path rel lies outside the product (tests, tools, ...).
function(qrv_outside_product rel out)
  string(REGEX MATCH "^[^/]+" _top "${rel}")
  if(_top IN_LIST QRV_OUTSIDE_PRODUCT)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()
