# One test of cartrun_add_tests(): runs the emulator's command (COMMAND_FILE),
# then has `cartrun decode --image IMAGE` judge what it wrote to OUTPUT: the
# verdict goes to the test's log, the JSON to JSON, the result file to
# RESULT. Passes when the report matches the hardware or, where the file PIN
# exists, when the result is exactly the one recorded there.
file(REMOVE ${OUTPUT} ${JSON} ${RESULT})
include(${COMMAND_FILE})  # runs the command: EMULATOR_WORDS, EMULATOR_WORD_n, emulator_status

# The command as a shell would take it: a word with anything but plain
# characters in single quotes, a line break as \n.
set(shown "")
foreach(n RANGE 1 ${EMULATOR_WORDS})
    set(word "${EMULATOR_WORD_${n}}")
    if(NOT word MATCHES "^[-A-Za-z0-9_./:=@%+,]+$")
        string(REPLACE "'" "'\\''" word "${word}")
        string(REPLACE "\n" "\\n" word "${word}")
        set(word "'${word}'")
    endif()
    string(APPEND shown " ${word}")
endforeach()
string(STRIP "${shown}" shown)

if(NOT emulator_status MATCHES "^[0-9]+$")
    message(FATAL_ERROR " the emulator's command could not run (${emulator_status}): ${shown}")
elseif(NOT emulator_status EQUAL 0)
    message(FATAL_ERROR " the emulator's command ended with status ${emulator_status}: ${shown}")
endif()
if(NOT EXISTS ${OUTPUT})
    message(FATAL_ERROR " the emulator's command wrote no ${OUTPUT}: ${shown}")
endif()
file(SIZE ${OUTPUT} size)
if(size EQUAL 0)
    message(FATAL_ERROR " the emulator's command wrote nothing to ${OUTPUT}: ${shown}")
endif()

set(option_SCREENSHOT "")
set(option_MAP --map)
set(option_BLOCK --block)
set(option_SAVE --save)
set(option_LOG --log)
set(decode ${CARTRUN} decode --image ${IMAGE} ${option_${ROAD}} ${OUTPUT})
execute_process(COMMAND ${decode} RESULT_VARIABLE code)
execute_process(COMMAND ${decode} --json OUTPUT_FILE ${JSON} ERROR_QUIET)

set(meaning_0 "the report matches the hardware")
set(meaning_1 "the report differs from the hardware")
set(meaning_2 "no report: a blank screen, or one still being drawn (take it later)")
set(meaning_3 "bad input: not what this road reads, or of another image than ${IMAGE}")
if(NOT DEFINED meaning_${code})
    message(FATAL_ERROR " cartrun decode failed (${code}); its JSON: ${JSON}")
endif()
if(NOT code EQUAL 0)
    message(FATAL_ERROR " cartrun decode ended with ${code}, ${meaning_${code}}; its JSON: ${JSON}")
endif()
