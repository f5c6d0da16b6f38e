# The UNIFOR tests load the run-time image and PDF libraries and test
# libraries of their own ('+8'), start a probe program ('+2') and write their
# PDF documents with the tests' PDF writer. The folders and programs reach
# every test through the fixture library.
function(kavro_unifor_testlib target name)
  add_library(${target} SHARED ${CMAKE_CURRENT_SOURCE_DIR}/unifor/tools/testlib.c)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name} PREFIX "" LIBRARY_OUTPUT_DIRECTORY
                        ${CMAKE_BINARY_DIR}/unifor-testlib)
  target_compile_definitions(${target} PRIVATE KAVRO_TESTLIB_NAME="${name}")
endfunction()
kavro_unifor_testlib(kavro_unifor_libt libt)
kavro_unifor_testlib(kavro_unifor_liba liba)
kavro_unifor_testlib(kavro_unifor_libb libb)

# The program '+2' starts: it reports its arguments and open descriptors.
# Not instrumented, so that no run-time of the sanitizers holds a descriptor.
add_executable(kavro_unifor_fdprobe ${CMAKE_CURRENT_SOURCE_DIR}/unifor/tools/fd_probe.c)
target_compile_options(kavro_unifor_fdprobe PRIVATE -fno-sanitize=all)
target_link_options(kavro_unifor_fdprobe PRIVATE -fno-sanitize=all)

target_compile_definitions(unifor_testutil PUBLIC
  KAVRO_UNIFOR_TESTLIB_DIR="${CMAKE_BINARY_DIR}/unifor-testlib/"
  KAVRO_UNIFOR_FDPROBE="$<TARGET_FILE:kavro_unifor_fdprobe>"
  KAVRO_UNIFOR_PDFLIB_DIR="${CMAKE_BINARY_DIR}/pdflib/"
  KAVRO_UNIFOR_IMGLOG_DIR="${CMAKE_BINARY_DIR}/imglib-logged/"
  KAVRO_UNIFOR_PDFGEN="$<TARGET_FILE:kavro64_pdfgen>"
  KAVRO_UNIFOR_MODEL="${CMAKE_CURRENT_SOURCE_DIR}/unifor/data/serials_model.py")
add_dependencies(unifor_testutil kavro_unifor_libt kavro_unifor_liba kavro_unifor_libb kavro_unifor_fdprobe
                 kavro_pdf_runtime kavro64_pdfgen)
if(TARGET kavro_img_runtime)
  target_compile_definitions(unifor_testutil PUBLIC KAVRO_UNIFOR_HAVE_IMAGE_LIBRARY=1)
  add_dependencies(unifor_testutil kavro_img_runtime kavro_img_runtime_logged)
endif()
