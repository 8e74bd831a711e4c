// PAPPL's raster callbacks: PWG and Apple raster arrive here as rows, each
// page checked before a byte of it is used and taken at the job's media
// size. The first page opens the job (its resolution is the job's); pages
// outside the job's page-ranges are read and left out.
#pragma once

#include <pappl/pappl.h>

bool rasterStartJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device);
bool rasterStartPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device, unsigned page);
bool rasterWriteLine(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device, unsigned y,
                     const unsigned char* line);
bool rasterEndPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device, unsigned page);
bool rasterEndJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device);
