// Scoped access to a view module's Locking model: the model is constructed in the view's block and
// held from construction of the scope until its end, then committed.
#pragma once

#include <new>

#include "applications/services/gui/view.h"

// Holds the view's model for the life of the scope and commits it at the end, with a redraw when
// `update` is set.
template <typename Model>
class ModelScope {
public:
    ModelScope(View* view, bool update)
        : view_(view)
        , model_(static_cast<Model*>(view_get_model(view)))
        , update_(update) {
    }
    ~ModelScope() {
        view_commit_model(view_, update_);
    }
    ModelScope(const ModelScope&) = delete;
    ModelScope& operator=(const ModelScope&) = delete;

    Model* operator->() const {
        return model_;
    }
    Model& operator*() const {
        return *model_;
    }

private:
    View* view_;
    Model* model_;
    bool update_;
};

// Gives `view` a Locking model holding a default-constructed Model.
template <typename Model>
void module_model_create(View* view) {
    view_allocate_model(view, ViewModelTypeLocking, sizeof(Model));
    new(view_get_model(view)) Model();
    view_commit_model(view, false);
}

// Destroys the Model; the view frees its block.
template <typename Model>
void module_model_destroy(View* view) {
    static_cast<Model*>(view_get_model(view))->~Model();
    view_commit_model(view, false);
}
