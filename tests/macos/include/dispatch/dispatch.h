#pragma once

// The libdispatch names that platform/posix/QuitSignalsPosix.cpp uses on macOS, declared from Apple's
// documentation of them as its C++ declarations read (each object type a struct derived from
// dispatch_object_s), so that the file can be type-checked where there is no macOS SDK
// (tests/macos/typecheck.sh). Only for that check: nothing is built against it.

#include <cstdint>

extern "C"
{
    typedef struct dispatch_object_s
    {
    private:
        dispatch_object_s();
        ~dispatch_object_s();
        dispatch_object_s (const dispatch_object_s&);
        void operator= (const dispatch_object_s&);
    } * dispatch_object_t;

    typedef struct dispatch_queue_s : public dispatch_object_s {} * dispatch_queue_t;
    typedef struct dispatch_source_s : public dispatch_object_s {} * dispatch_source_t;

    typedef const struct dispatch_source_type_s* dispatch_source_type_t;
    extern const struct dispatch_source_type_s _dispatch_source_type_read;
    #define DISPATCH_SOURCE_TYPE_READ (&_dispatch_source_type_read)

    typedef void (*dispatch_function_t) (void*);

    // A macro over the main queue's object in the SDK; the same type either way.
    dispatch_queue_t dispatch_get_main_queue (void);

    dispatch_source_t dispatch_source_create (dispatch_source_type_t type, uintptr_t handle, uintptr_t mask, dispatch_queue_t queue);
    void dispatch_source_set_event_handler_f (dispatch_source_t source, dispatch_function_t handler);
    void dispatch_source_cancel (dispatch_source_t source);

    void dispatch_set_context (dispatch_object_t object, void* context);
    void dispatch_resume (dispatch_object_t object);
    void dispatch_release (dispatch_object_t object);
}
