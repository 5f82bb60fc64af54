#include "muro/pkg/component/source.h"

namespace muro::component {

common::Result<std::string> SourceStatement(const RequestScope& rq, const Source& source,
                                            const exec::Values& values, ds::Tx& tx) {
  if (source.type != kFuncBodyReturningSql) return source.text.value_or("");
  exec::Options options{.code = source.text.value_or(""), .input = source.input, .output = {}};
  return exec::GetExecutor(tx, options)->ExecuteString(rq, values);
}

}  // namespace muro::component
