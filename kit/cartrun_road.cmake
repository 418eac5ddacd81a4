# One test of cartrun_add_tests(): runs the emulator's command, then has
# cartrun judge what it wrote; the verdict goes to the test's log, the JSON
# to JSON. Fails unless the report matches the hardware.
include(${COMMAND_FILE})  # EMULATOR_COMMAND
file(REMOVE ${OUTPUT} ${JSON})
execute_process(COMMAND ${EMULATOR_COMMAND} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "the emulator's command ended with ${status}: ${EMULATOR_COMMAND}")
endif()
if(NOT EXISTS ${OUTPUT})
    message(FATAL_ERROR "the emulator's command wrote no ${OUTPUT}")
endif()
set(option_SCREENSHOT "")
set(option_MAP --map)
set(option_BLOCK --block)
set(option_SAVE --save)
execute_process(COMMAND ${CARTRUN} decode ${option_${ROAD}} ${OUTPUT} RESULT_VARIABLE code)
execute_process(COMMAND ${CARTRUN} decode ${option_${ROAD}} ${OUTPUT} --json OUTPUT_FILE ${JSON})
if(NOT code EQUAL 0)
    message(FATAL_ERROR "cartrun decode ended with ${code} (0: matches the hardware); its JSON: ${JSON}")
endif()
