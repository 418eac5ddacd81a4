# One test of cartrun_add_tests(): runs the emulator's command (COMMAND_FILE),
# then has `cartrun decode --image IMAGE` judge what it wrote to OUTPUT: the
# verdict goes to the test's log, the JSON to JSON, the result file (as
# --record writes it) to RESULT. Passes when the report matches the
# hardware or, where the file PIN exists, when the result is exactly the
# one recorded there: any change either way fails, one to a match with
# "now matches the hardware: record the new result".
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
set(pinned FALSE)
if(PIN AND EXISTS ${PIN})
    # A pin holds a report: one of no report would pass an emulator that
    # shows nothing.
    file(READ ${PIN} recorded)
    string(JSON recorded_exit ERROR_VARIABLE error GET "${recorded}" exit_code)
    if(error)
        message(FATAL_ERROR " ${PIN} is no result file of cartrun (${error}): record it with the test's result file")
    elseif(NOT recorded_exit MATCHES "^[01]$")
        message(FATAL_ERROR " ${PIN} records no report (exit ${recorded_exit}): pin a result that shows one")
    endif()
    set(pinned TRUE)
    execute_process(COMMAND ${decode} --expect ${PIN} RESULT_VARIABLE code)
else()
    execute_process(COMMAND ${decode} RESULT_VARIABLE code)
endif()
execute_process(COMMAND ${decode} --json --record ${RESULT} OUTPUT_FILE ${JSON} ERROR_QUIET)

set(meaning_0 "the report matches the hardware")
set(meaning_1 "the report differs from the hardware")
set(meaning_2 "no report: a blank screen, or one still being drawn (take it later)")
set(meaning_3 "bad input: not what this road reads, or of another image than ${IMAGE}")
if(pinned)
    set(meaning_1 "the result differs from the one recorded in ${PIN}")
endif()
if(NOT DEFINED meaning_${code})
    message(FATAL_ERROR " cartrun decode failed (${code}); its JSON: ${JSON}")
endif()
if(code EQUAL 0)
    return()
endif()
set(line "cartrun decode ended with ${code}, ${meaning_${code}}; its JSON: ${JSON}")
if(code EQUAL 1 AND pinned)
    string(APPEND line "\n where the change is right, record it: cp ${RESULT} ${PIN}")
elseif(code EQUAL 1 AND PIN)
    get_filename_component(folder ${PIN} DIRECTORY)
    string(APPEND line "\n to pin it as a known fault: mkdir -p ${folder} && cp ${RESULT} ${PIN}")
elseif(code EQUAL 1)
    string(APPEND line "\n its result: ${RESULT} (an EXPECT folder of cartrun_add_tests pins a known fault)")
endif()
message(FATAL_ERROR " ${line}")
