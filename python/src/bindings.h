// The parts of the native module, each registered by its own file.
#ifndef ZELK_PYTHON_BINDINGS_H_
#define ZELK_PYTHON_BINDINGS_H_

#include <pybind11/pybind11.h>

namespace zelk::python {

void RegisterHeader(pybind11::module_& module);
void RegisterDecoder(pybind11::module_& module);
void RegisterEncoder(pybind11::module_& module);
void RegisterStream(pybind11::module_& module);

}  // namespace zelk::python

#endif  // ZELK_PYTHON_BINDINGS_H_
