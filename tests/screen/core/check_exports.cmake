# The module's dynamic symbols are exactly its binary interface: the four plain entry points,
# the typed entry and the four globals of Cli_klv40317. Run with -DLIB=<libklv40317.so>.
execute_process(COMMAND nm -D --defined-only ${LIB} OUTPUT_VARIABLE raw RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
execute_process(COMMAND nm -DC --defined-only ${LIB} OUTPUT_VARIABLE demangled)
string(REPLACE "\n" ";" lines "${demangled}")
set(found "")
foreach(line IN LISTS lines)
  # "<address> <type> <name>"; the linker's own markers are not part of the interface.
  if(line MATCHES "^[0-9a-f]+ [A-Za-z] (.+)$")
    set(name "${CMAKE_MATCH_1}")
    if(NOT name MATCHES "^(_init|_fini|_edata|_end|__bss_start)$")
      list(APPEND found "${name}")
    endif()
  endif()
endforeach()
list(SORT found)
set(expected
  "Cli_klv40317::CriaEndeNovoClie(QString const&, QString const&, QString const&, QString const&, bool, klv::framework::TDataSource*, klv::framework::TDataSource*)"
  "Cli_klv40317::boEndeCliInfo"
  "Cli_klv40317::boIdCriado"
  "Cli_klv40317::frmEndeNovoClie"
  "Cli_klv40317::stIdInc"
  "Finalize"
  "GetPackageInfoTable"
  "IniProc"
  "Initialize")
list(SORT expected)
if(NOT found STREQUAL expected)
  string(REPLACE ";" "\n  " f "${found}")
  string(REPLACE ";" "\n  " e "${expected}")
  message(FATAL_ERROR "dynamic symbols differ from the binary interface.\nfound:\n  ${f}\nexpected:\n  ${e}")
endif()
# The four plain entries must be unmangled in the raw table too.
foreach(plain IniProc Initialize Finalize GetPackageInfoTable)
  if(NOT raw MATCHES " T ${plain}\n")
    message(FATAL_ERROR "${plain} is not exported as a plain function")
  endif()
endforeach()
message(STATUS "binary interface ok: ${found}")
