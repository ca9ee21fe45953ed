# Read by CTest after the tests the programs list. The out-of-memory render
# asks for more memory than it may have and expects the refusal; the address
# and thread sanitizers end the program on such a request unless they may
# answer null. Appended, so that options of the caller's own stay.
set_tests_properties(OfflineRender.AudioBuffersThatCannotBeAllocatedGiveTheRefusal PROPERTIES
    ENVIRONMENT_MODIFICATION "ASAN_OPTIONS=string_append::allocator_may_return_null=1;TSAN_OPTIONS=string_append::allocator_may_return_null=1")
