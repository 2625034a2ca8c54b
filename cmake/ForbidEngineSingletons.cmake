# Fails when a front end reaches an engine singleton: the windows and ldsoft use the client core
# (src/session) and nothing of the engine's process-wide objects, so that a rule both front ends
# need lives in one place and a window test can fake everything it touches.
#
# Run as a script: cmake -DSRC=<src dir> -DFRONT_ENDS=ui,cli [-DALLOWED=cli/a.cpp,cli/b.cpp] -P this
# The engine's singletons are the classes of the engine folders whose header declares a static
# Instance() or Get(); a front-end file may name such a class but never call either.

cmake_minimum_required(VERSION 3.20)

string(REPLACE "," ";" FRONT_ENDS "${FRONT_ENDS}")
string(REPLACE "," ";" ALLOWED "${ALLOWED}")

set(engine_dirs platform app download account library install tasks session)
set(singletons "")
foreach(dir ${engine_dirs})
    file(GLOB headers ${SRC}/${dir}/*.h)
    foreach(header ${headers})
        file(READ ${header} text)
        string(REGEX MATCHALL "static [A-Za-z_:<>]+& (Instance|Get)\\(\\)" found "${text}")
        foreach(declaration ${found})
            string(REGEX REPLACE "static ([A-Za-z_:<>]+)& .*" "\\1" class "${declaration}")
            list(APPEND singletons ${class})
        endforeach()
    endforeach()
endforeach()
list(REMOVE_DUPLICATES singletons)

set(reaches "")
foreach(front ${FRONT_ENDS})
    file(GLOB_RECURSE sources RELATIVE ${SRC} ${SRC}/${front}/*.cpp ${SRC}/${front}/*.h)
    foreach(source ${sources})
        if(source IN_LIST ALLOWED)
            continue()
        endif()
        file(STRINGS ${SRC}/${source} lines REGEX "::(Instance|Get)\\(\\)")
        foreach(line ${lines})
            foreach(class ${singletons})
                if(line MATCHES "(^|[^A-Za-z0-9_])${class}::(Instance|Get)\\(\\)")
                    string(STRIP "${line}" line)
                    list(APPEND reaches "  src/${source}: ${line}")
                endif()
            endforeach()
        endforeach()
    endforeach()
endforeach()

if(reaches)
    list(JOIN reaches "\n" text)
    message(FATAL_ERROR "front ends reach engine singletons; use the client core instead:\n${text}")
endif()
