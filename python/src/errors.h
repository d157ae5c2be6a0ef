// The module's exception classes and the C++ failures that turn into them.
#ifndef ZELK_PYTHON_ERRORS_H_
#define ZELK_PYTHON_ERRORS_H_

#include <pybind11/pybind11.h>

#include <stdexcept>
#include <string>

#include "zelk/decoder.h"

namespace zelk::python {

// A picture the decoder refused or found damaged; raised as RefusedError or
// DamagedError with the result's reason and place.
struct DecodeFailure {
  DecodeResult result;
};

// Anything else the module reports as zelk.Error (no picture in a stream).
struct StreamError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Creates zelk.Error, zelk.RefusedError and zelk.DamagedError in `module`
// and translates the failures above into them.
void RegisterErrors(pybind11::module_& module);

// Python's pending exception (KeyboardInterrupt from Ctrl-C) is raised here;
// called between pictures of long loops.
void CheckSignals();

std::string DescribeFailure(const DecodeResult& result);

}  // namespace zelk::python

#endif  // ZELK_PYTHON_ERRORS_H_
