# Makes one self-contained page from a folder of web files: every
# <link rel="stylesheet" href="X"> of PAGE becomes a <style> element and every
# <script src="X"></script> a <script> element holding the file X beside it.
# The page is cut at its empty data element (id="catalogue-data") and the two
# parts written to OUTPUT as C++ byte arrays NAME::kHead and NAME::kTail.
# Run as: cmake -DPAGE=<page.html> -DOUTPUT=<header> -DNAME=<namespace> -P EmbedPage.cmake
cmake_minimum_required(VERSION 3.20)
get_filename_component(folder ${PAGE} DIRECTORY)
file(READ ${PAGE} page)

function(inline_files pattern open close)
  string(REGEX MATCHALL "${pattern}" found "${page}")
  foreach(element ${found})
    string(REGEX REPLACE "${pattern}" "\\1" name "${element}")
    if(NOT EXISTS ${folder}/${name})
      message(FATAL_ERROR "${PAGE}: ${name} not found beside the page")
    endif()
    file(READ ${folder}/${name} text)
    string(FIND "${text}" "</" end)
    if(NOT end EQUAL -1)
      message(FATAL_ERROR "${name}: \"</\" would end its element early inside the page")
    endif()
    string(REPLACE "${element}" "${open}\n${text}${close}" page "${page}")
  endforeach()
  set(page "${page}" PARENT_SCOPE)
endfunction()
inline_files("<link rel=\"stylesheet\" href=\"([A-Za-z0-9_.-]+)\">" "<style>" "</style>")
inline_files("<script src=\"([A-Za-z0-9_.-]+)\"></script>" "<script>" "</script>")

set(marker "<script type=\"application/json\" id=\"catalogue-data\">")
string(FIND "${page}" "${marker}" cut)
if(cut EQUAL -1)
  message(FATAL_ERROR "${PAGE}: no data element ${marker}")
endif()
string(LENGTH "${marker}" length)
math(EXPR cut "${cut} + ${length}")
string(SUBSTRING "${page}" 0 ${cut} head)
string(SUBSTRING "${page}" ${cut} -1 tail)

function(byte_array text out)
  string(HEX "${text}" hex)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," hex "${hex}")
  string(REPEAT "'[^']*'," 16 line)
  string(REGEX REPLACE "(${line})" "\\1\n" hex "${hex}")
  set(${out} "${hex}" PARENT_SCOPE)
endfunction()
byte_array("${head}" head_bytes)
byte_array("${tail}" tail_bytes)
file(WRITE ${OUTPUT} "// Made by cmake/EmbedPage.cmake from the web files of cli/catalogue/; edit those instead.
#pragma once
namespace ${NAME} {
inline constexpr char kHead[] = {
${head_bytes}};
inline constexpr char kTail[] = {
${tail_bytes}};
}  // namespace ${NAME}
")
