#pragma once
// Every model class of both flavours, as rows the tests walk: its name,
// how to make one, whether it is direct, and its model record.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "yq/ember2/ControllerBase.hpp"
#include "yq/ember2/models/ModelTraits.hpp"

namespace model_kit {

struct ModelClass {
  std::string name;
  bool direct;
  const YQ::Ember2::Models::ModelTraits* traits;
  std::function<std::unique_ptr<YQ::Ember2::ControllerBase>()> make;
};

// The 36 service-client classes, then the 15 direct ones.
const std::vector<ModelClass>& modelClasses();
const ModelClass& modelClass(const std::string& name);

}  // namespace model_kit
