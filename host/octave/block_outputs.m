function y = block_outputs(varargin)
% BLOCK_OUTPUTS  The outputs of an open block at states x and inputs u, a column.
%
%   y = block_outputs(b, t, x, u)      b from block_open
%
% x and u are real double vectors of the block's state and input counts (block_sizes), in either
% orientation; t is a real scalar, taken in the order an ode function has it and not passed on (the
% level-1 structure carries no time). A wrong size or class is the error block:size; a message the
% block posts is the error block:posted.
  y = block_host('outputs', varargin{:});
end
