# Usage errors: each must exit 2 and say what was wrong on the first line of
# standard error (the help follows it).
#   cmake -DTOOL=pondel-tool [-DEMULATOR=wine-run] -P usage.cmake
set(failures "")

# usage_case(EXPECTED ARGS...): EXPECTED is the first line of standard error.
function(usage_case expected)
  execute_process(COMMAND ${EMULATOR} ${TOOL} ${ARGN}
    OUTPUT_QUIET ERROR_VARIABLE err RESULT_VARIABLE code)
  string(REGEX REPLACE "\r?\n.*" "" first "${err}")
  if(NOT code EQUAL 2 OR NOT first STREQUAL expected)
    set(failures "${failures}\n  ${ARGN}: exit ${code}, said '${first}', expected exit 2 and '${expected}'"
      PARENT_SCOPE)
  endif()
endfunction()

usage_case("json: unexpected argument --bogus" json --bogus f)
usage_case("json: unexpected argument b" json a b)
usage_case("json: no file given" json --sorted)
usage_case("check: expected one FILE" check)
usage_case("check: expected one FILE" check a b)
usage_case("probe: expected one file" probe --x)
usage_case("run: --seed wants a whole number from 1 to 2^64-1" run f --seed)
usage_case("run: --seed wants a whole number from 1 to 2^64-1" run --seed 0 f)
usage_case("run: unexpected argument g" run f g)
usage_case("sound: expected FILE [--out OUT.wav]" sound f --out)
usage_case("sound: expected FILE [--out OUT.wav]" sound --x f)
usage_case("still: --size needs a value" still f --size)
usage_case("still: --size wants WxH" still f --size 2)
usage_case("still: unexpected argument --threads" still f --size 2x2 --threads 2)
usage_case("frames: a file and --size WxH are needed" frames --size 2x2)
usage_case("frames: --threads wants 1 to 256" frames f --size 2x2 --threads 0)
usage_case("fetch: --base needs a value" fetch --base)
usage_case("fetch: unexpected argument --bogus" fetch --bogus v)
usage_case("fetch: unexpected argument stray" fetch --base b stray)
usage_case("fetch: no --base given" fetch --api-base u)
usage_case("usage:" kept-name a b)
usage_case("usage:" canvas-key)
usage_case("keygen: expected one KEYFILE" keygen)
usage_case("sign-update: expected KEYFILE FILE" sign-update k)
usage_case("verify-update: expected PUBLICKEY FILE SIGNATURE" verify-update k f)

if(failures)
  message(FATAL_ERROR "usage errors not as expected:${failures}")
endif()
