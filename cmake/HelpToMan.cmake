# A manual page written from a program's own --help, so the two never tell different stories:
#   cmake -DPROGRAM=PATH -DOUTPUT=FILE.1 -DNAME=klv-appserver -DSUMMARY=TEXT -DVERSION=X.Y.Z
#         [-DEXTRA=FILE] -P HelpToMan.cmake
# PROGRAM --help is read as an operator reads it (in Portuguese, Qt's own words included): a line "uso: PROGRAMA ..." (the synopsis), lines of text (the
# description), "Título:" lines opening a section, and option lines indented by two blanks,
# "  --opção VALOR   o que faz" (the text after two or more blanks; deeper indented lines go on
# with it). EXTRA is roff added at the end (files, see also).

function(roff_escape out text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  if(text MATCHES "^[.']")
    set(text "\\&${text}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

execute_process(
  COMMAND ${CMAKE_COMMAND} -E env LANG=pt_BR.UTF-8 LC_ALL=pt_BR.UTF-8 LANGUAGE=pt_BR QT_QPA_PLATFORM=offscreen
          "${PROGRAM}" --help
  OUTPUT_VARIABLE help ERROR_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help failed (${rc})")
endif()
string(REPLACE ";" "\\;" help "${help}")
string(REPLACE "\n" ";" lines "${help}")
string(TOUPPER "${NAME}" upper)
set(synopsis "")
set(body "")
set(in_option FALSE)
set(in_synopsis FALSE)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "[ \t\r]+$" "" line "${line}")
  if(line MATCHES "^([Uu]so|Usage): +([^ ]+) *(.*)$")
    roff_escape(rest "${CMAKE_MATCH_3}")
    set(synopsis ".B ${NAME}\n${rest}\n")
    set(in_option FALSE)
    set(in_synopsis TRUE)
  elseif(in_synopsis AND line MATCHES "^ +${NAME} +(.*)$")
    # Another form of the call, under the first.
    roff_escape(rest "${CMAKE_MATCH_1}")
    string(APPEND synopsis ".br\n.B ${NAME}\n${rest}\n")
  elseif(in_synopsis AND line MATCHES "^      +([^ ].*)$")
    # The form above, going on.
    roff_escape(rest "${CMAKE_MATCH_1}")
    string(APPEND synopsis "${rest}\n")
  elseif(line MATCHES "^  ([^ ].*)$")
    set(in_synopsis FALSE)
    set(option "${CMAKE_MATCH_1}")
    set(desc "")
    if(option MATCHES "^([^ ]+( [^ ]+)*)  +(.*)$")
      set(option "${CMAKE_MATCH_1}")
      set(desc "${CMAKE_MATCH_3}")
    endif()
    roff_escape(option "${option}")
    roff_escape(desc "${desc}")
    string(APPEND body ".TP\n.B ${option}\n")
    if(desc)
      string(APPEND body "${desc}\n")
    endif()
    set(in_option TRUE)
  elseif(line MATCHES "^   +(.*)$" AND in_option)
    roff_escape(more "${CMAKE_MATCH_1}")
    string(APPEND body "${more}\n")
  elseif(line MATCHES "^([^ ].*):$")
    string(TOUPPER "${CMAKE_MATCH_1}" title)
    # TOUPPER knows ASCII only.
    foreach(pair "á;Á" "à;À" "â;Â" "ã;Ã" "é;É" "ê;Ê" "í;Í" "ó;Ó" "ô;Ô" "õ;Õ" "ú;Ú" "ç;Ç")
      list(GET pair 0 lower)
      list(GET pair 1 capital)
      string(REPLACE "${lower}" "${capital}" title "${title}")
    endforeach()
    string(APPEND body ".SH \"${title}\"\n")
    set(in_option FALSE)
    set(in_synopsis FALSE)
  elseif(line STREQUAL "")
    set(in_option FALSE)
    set(in_synopsis FALSE)
  else()
    roff_escape(text "${line}")
    string(APPEND body ".PP\n${text}\n")
    set(in_option FALSE)
    set(in_synopsis FALSE)
  endif()
endforeach()
if(synopsis STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} --help: no line \"uso: ${NAME} ...\"")
endif()
set(extra "")
if(EXTRA)
  file(READ "${EXTRA}" extra)
endif()
roff_escape(summary "${SUMMARY}")
file(WRITE "${OUTPUT}"
  ".\\\" Written from the text of ${NAME} --help.\n"
  ".TH ${upper} 1 \"\" \"${NAME} ${VERSION}\" \"Comandos do usuário\"\n"
  ".SH NOME\n${NAME} \\- ${summary}\n"
  ".SH SINOPSE\n${synopsis}"
  ".SH DESCRIÇÃO\n${body}"
  "${extra}")
