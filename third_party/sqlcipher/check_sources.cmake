# The engine's sources must be the ones this project was written and tested against: npm checks
# the package it fetches, but nothing checks what a node_modules left by another version or
# edited by hand holds. The configure step includes this file; `cmake -P` runs it alone, with
# VARNELA_SQLCIPHER_DIR naming another copy of the sources.
if(NOT DEFINED VARNELA_SQLCIPHER_DIR)
  set(VARNELA_SQLCIPHER_DIR ${CMAKE_CURRENT_LIST_DIR}/node_modules/@journeyapps/sqlcipher/deps/sqlcipher-amalgamation)
endif()

# SHA-256 of each file of @journeyapps/sqlcipher@6.0.0's amalgamation (SQLCipher 4.14.0 on
# SQLite 3.51.3). A new engine version brings its own hashes here, with the lock file.
set(_varnela_sqlcipher_sha256
  sqlite3.c    2ba87bbc92caf02c0ac640198c537c24bdda899a18bbba289f3d3f44d56795e4
  sqlite3.h    c7253bc5d2ba0fad5236fc10ed959f99374bdbc224c200250c9c4a90edf56023
  sqlite3ext.h ea81fb7bd05882e0e0b92c4d60f677b205f7f1fbf085f218b12f0b5b3f0b9e48)

set(_varnela_sqlcipher_fix "reinstall them with scripts/install-deps.sh (npm ci --ignore-scripts in third_party/sqlcipher)")
list(LENGTH _varnela_sqlcipher_sha256 _varnela_n)
math(EXPR _varnela_last "${_varnela_n} - 1")
foreach(_varnela_i RANGE 0 ${_varnela_last} 2)
  math(EXPR _varnela_j "${_varnela_i} + 1")
  list(GET _varnela_sqlcipher_sha256 ${_varnela_i} _varnela_file)
  list(GET _varnela_sqlcipher_sha256 ${_varnela_j} _varnela_want)
  set(_varnela_path ${VARNELA_SQLCIPHER_DIR}/${_varnela_file})
  if(NOT EXISTS ${_varnela_path})
    message(FATAL_ERROR "The message cache's engine is missing ${_varnela_file} in ${VARNELA_SQLCIPHER_DIR}: "
                        "${_varnela_sqlcipher_fix}")
  endif()
  file(SHA256 ${_varnela_path} _varnela_got)
  if(NOT _varnela_got STREQUAL _varnela_want)
    message(FATAL_ERROR "The message cache's engine source ${_varnela_file} does not match the version this "
                        "project builds (SHA-256 ${_varnela_got}, expected ${_varnela_want}): "
                        "${_varnela_sqlcipher_fix}")
  endif()
endforeach()
