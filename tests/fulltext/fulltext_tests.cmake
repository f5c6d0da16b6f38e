# The full-text tests run against the run-time PDF libraries (the normal
# build and the two binding variants), write their documents with the tests'
# PDF writer, and make small databases with the engine tests' helpers.
target_link_libraries(fulltext_testutil PUBLIC engine_testutil)
target_include_directories(fulltext_testutil PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/engine
                           ${CMAKE_CURRENT_SOURCE_DIR}/common)
target_compile_definitions(fulltext_testutil PUBLIC POINTERHOLDER_TRANSITION=4
                           KAVRO_PDFLIB_DIR="${CMAKE_BINARY_DIR}/pdflib/"
                           KAVRO_PDFLIB_NOCLEAN_DIR="${CMAKE_BINARY_DIR}/pdflib-noclean/"
                           KAVRO_PDFLIB_SHORT_DIR="${CMAKE_BINARY_DIR}/pdflib-short/")
target_link_libraries(fulltext_testutil PUBLIC qpdf)
add_dependencies(fulltext_tests kavro_pdf_runtime kavro_mupdf4fpc_noclean kavro_qpdf4fpc_noclean
                 kavro_mupdf4fpc_short kavro_qpdf4fpc_short)
