#include "muro/pkg/session/session.h"

namespace muro::session {

std::string Session::Get(const std::string& name) const {
  std::lock_guard lock(mu_);
  auto it = items_.find(name);
  return it == items_.end() ? std::string() : it->second;
}

bool Session::Has(const std::string& name) const {
  std::lock_guard lock(mu_);
  return items_.contains(name);
}

void Session::Put(const std::string& name, std::string value) {
  std::lock_guard lock(mu_);
  items_[name] = std::move(value);
}

void Session::Remove(const std::string& name) {
  std::lock_guard lock(mu_);
  items_.erase(name);
}

std::map<std::string, std::string> Session::Values() const {
  std::lock_guard lock(mu_);
  return items_;
}

void Session::SetValues(std::map<std::string, std::string> values) {
  std::lock_guard lock(mu_);
  items_ = std::move(values);
}

}  // namespace muro::session
