// JPEG and PNG documents, decoded by the application within limits (PAPPL
// 1.3.1's own image filters loop for ever on a truncated PNG and divide by
// zero on a 16000 x 1 JPEG), laid on the job's media as print-scaling asks
// and printed through the job layer.
#pragma once

#include <pappl/pappl.h>

// A MIME filter callback.
bool printImage(pappl_job_t* job, pappl_device_t* device, void* data);
