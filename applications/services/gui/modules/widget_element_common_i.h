// Building blocks of widget elements: an element around a model that it owns.
#pragma once

#include "widget_element_i.h"

// An element owning `model`, freed with it.
template <typename Model>
WidgetElement* widget_element_make(Model* model, void (*draw)(Canvas*, WidgetElement*),
    bool (*input)(InputEvent*, WidgetElement*) = nullptr) {
    WidgetElement* element = new WidgetElement{};
    element->draw = draw;
    element->input = input;
    element->free = [](WidgetElement* self) {
        delete static_cast<Model*>(self->model);
        delete self;
    };
    element->model = model;
    return element;
}

template <typename Model>
Model* widget_element_model(WidgetElement* element) {
    return static_cast<Model*>(element->model);
}
